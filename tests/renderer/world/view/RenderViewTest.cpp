// The view pipeline: its steps and their order, the report, the matrices, frustum and projection
// against a NumPy transcription, the culls, the draw-surface sort and the index utilities.

#include <cmath>
#include <cstring>
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/capture/LevelShot.h"
#include "renderer/system/standins/RenderStandIns.h"
#include "renderer/world/RenderViewFixture.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace renderViewTest;

// Extraction stops at the first token that is not a number, so a malformed or missing line gives a
// short or empty vector. The tests assert the size before they index the result.
std::vector<double> Numbers(const std::string &line) {
	std::istringstream in(line);
	std::vector<double> values;
	double v;
	while (in >> v) {
		values.push_back(v);
	}
	return values;
}

// The arguments are spliced into the command as they are, so a caller quotes any path itself. A
// non-zero exit is recorded without stopping the test; the script's output is still returned and
// lands in the failure message.
std::string ViewOracle(const std::string &args) {
	const CommandResult r = RunCommand("/usr/bin/python3 " +
	                                   ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/world/view_oracle.py") +
	                                   " " + args);
	EXPECT_EQ(r.status, 0) << r.out;
	return r.out;
}

// The rows are forward, left and up: at 90 degrees forward is about (0, 1, 0) and left about (-1,
// 0, 0). The factor is pi / 180.
kaMat3 ViewYawed(float degrees) {
	const float y = degrees * 0.017453292f;
	return kaMat3(kaVec3(std::cos(y), std::sin(y), 0), kaVec3(-std::sin(y), std::cos(y), 0), kaVec3(0, 0, 1));
}

class RenderViewTest : public RenderViewFixture {
protected:
	// The base fixture goes first, because the one-area world is loaded on top of what it sets up.
	void SetUp() override {
		RenderViewFixture::SetUp();
		BuildOneArea();
	}
	// Runs after a test that left early through a fatal assertion too, so settings and hooks
	// changed by one test do not reach the next.
	void TearDown() override {
		// The trace hook points at a local of the test body, which is gone by now, so it must not
		// stay set.
		r_standInObserver = nullptr;
		r_viewBuildTrace = nullptr;
		const char *const defaults[][2] = {{"r_showViewBuildTimes", "0"}, {"r_showViewBuildTimesInterval", "60"},
		                                   {"r_jitter", "0"},           {"r_useFrustumFarDistance", "0"},
		                                   {"r_useCulling", "2"},        {"r_subviewOnly", "0"},
		                                   {"r_orderIndexes", "1"}};
		for (const auto &d : defaults) {
			cvarSystem->SetCVarString(d[0], d[1]);
		}
		RenderViewFixture::TearDown();
	}
	// The empty world: one area, everything in it.
	void BuildOneArea() { world.InitFromMap(""); }

	// The store gets its full size before any address is taken, so the pointers stay good while
	// the list fills. The next call refills the store, so a list from an earlier call must no
	// longer be used. Each key keeps its position: list[i] has keys[i].
	std::vector<const drawSurf_s *> Surfaces(const std::vector<float> &keys) {
		surfaceStore.assign(keys.size(), drawSurf_s());
		std::vector<const drawSurf_s *> list;
		for (size_t i = 0; i < keys.size(); i++) {
			surfaceStore[i].sortKey = keys[i];
			list.push_back(&surfaceStore[i]);
		}
		return list;
	}
	// Owns the surfaces that the lists from Surfaces point at.
	std::vector<drawSurf_s> surfaceStore;
};

TEST_F(RenderViewTest, TheStepsRunInOrderAndTheCurrentViewIsRestored) {
	// A view that is already current, so that the restore can be told apart from a plain reset to
	// null.
	viewDef_s outer;
	tr.viewDef = &outer;
	viewBuildTrace_s trace{};
	r_viewBuildTrace = &trace;
	viewDef_s *view = NewView(kaVec3(0, 0, 0), ViewYawed(0), 90, 74);
	const int before = tr.viewCount;
	R_RenderView(view);
	r_viewBuildTrace = nullptr;
	const std::vector<std::string> expected = {"matrix", "frustum", "projection", "visibility", "constrain", "light",
	                                           "model", "effects", "prune", "sort", "subviews", "snapshot",
	                                           "specialEffects", "drawView"};
	std::vector<std::string> steps(trace.steps, trace.steps + trace.numSteps);
	EXPECT_EQ(steps, expected);
	// The count is recorded as a step begins. With 10 before the build, "matrix" to "visibility"
	// (0 to 3) record 11, and "constrain" onwards record 12, since the flow raises it inside
	// "visibility".
	for (int i = 0; i < trace.numSteps; i++) {
		EXPECT_EQ(trace.currentViews[i], view) << steps[i];
		// Raised once by the build, once more by the flow in the visibility step.
		EXPECT_EQ(trace.viewCounts[i], before + (i <= 3 ? 1 : 2)) << steps[i];
	}
	EXPECT_EQ(tr.viewCount, before + 2);
	EXPECT_EQ(tr.viewDef, &outer);

	// Without a subview rendered from it, a view keeps its draw command under r_subviewOnly.
	cvarSystem->SetCVarString("r_subviewOnly", "1");
	viewBuildTrace_s only{};
	r_viewBuildTrace = &only;
	R_RenderView(NewView(kaVec3(0, 0, 0), ViewYawed(0), 90, 74));
	r_viewBuildTrace = nullptr;
	// Fatal, because the next line indexes with numSteps - 1.
	ASSERT_GT(only.numSteps, 0);
	EXPECT_STREQ(only.steps[only.numSteps - 1], "drawView");
	EXPECT_EQ(tr.viewDef, &outer);

	// A view without size changes nothing.
	for (const auto &size : {std::pair<int, int>{0, 480}, std::pair<int, int>{640, 0}}) {
		// One case has no width and the other no height; either alone must stop the build before
		// the count is raised.
		viewDef_s *empty = NewView(kaVec3(0, 0, 0), ViewYawed(0), 90, 74);
		empty->request.width = size.first;
		empty->request.height = size.second;
		const int count = tr.viewCount;
		R_RenderView(empty);
		EXPECT_EQ(tr.viewCount, count);
		EXPECT_EQ(tr.viewDef, &outer);
		// A built matrix would hold 0 here, since at yaw 0 the world's x axis is forward and adds
		// nothing to eye x. The 1 shows that the matrix step did not run.
		EXPECT_EQ(empty->worldEntity.modelViewMat[0], 1.0f);
	}
	// outer is a local, so the global must let go of it before the test returns.
	tr.viewDef = nullptr;
}

// At namespace scope because RecordProbeFile gets no context argument to carry a destination. It
// outlives a case, so the test clears it before each run.
std::map<std::string, std::string> probeFilesWritten;
// Reports success and drops the pixels; the test reads only the pose files.
bool RecordProbeTGA(const char *, const uint8_t *, int, int) { return true; }
// Keeps the bytes under the file's name and returns the full size, as a complete write would.
int RecordProbeFile(const char *name, const void *data, int size) {
	probeFilesWritten[name] = std::string(static_cast<const char *>(data), static_cast<size_t>(size));
	return size;
}

// A level shot's or probe's own camera renders through the real scene but never becomes the
// player's view: a "current" probe after it still sees from where the player stands.
TEST_F(RenderViewTest, ProbesWithTheirOwnCameraLeaveThePlayersViewPrimary) {
	const glDeviceConfig_s savedConfig = glConfig;
	glConfig.windowWidth = 640;
	glConfig.windowHeight = 480;
	r_skipBackEnd.SetBool(true);
	renderView_s player;
	player.viewID = 1;
	player.width = 640;
	player.height = 480;
	player.fovX = 90;
	player.fovY = 74;
	player.origin = kaVec3(5, 6, 7);
	struct Case {
		const char *what;
		const char *request;
	};
	// Each request has two lines, and the "current" one is named b, so its pose is found under
	// "b.pose" in every case. The last case swaps the order, so the probe with its own camera runs
	// after the current one.
	const Case cases[] = {
	    {"a probe with a camera", "a 64 64 10 20 30 0 45 0 90\nb 64 64 current\n"},
	    {"a level shot with a camera", "levelshot 64 10 20 30 0 45 0\nb 64 64 current\n"},
	    {"a current probe first", "b 64 64 current\na 64 64 10 20 30 0 45 0 90\n"},
	};
	// Capture and level shot are the real ones; only the two writers are replaced, so nothing is
	// written to disk through them.
	const levelshotProbeServices_s services = {R_LevelShotProbeDefaultServices().capture, RecordProbeTGA,
	                                           RecordProbeFile, R_LevelShot_f};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// Makes the player's view primary again for each case, so one case cannot lean on what the
		// previous one left.
		world.RenderScene(&player);
		ASSERT_NE(tr.primaryView, nullptr);
		probeFilesWritten.clear();
		int rendered = 0, rejected = 0;
		ASSERT_TRUE(R_RunLevelShotProbeRequest(c.request, std::strlen(c.request), services, rendered, rejected));
		EXPECT_EQ(rendered, 2);
		ASSERT_NE(tr.primaryView, nullptr);
		EXPECT_EQ(tr.primaryView->request.origin, player.origin);
		EXPECT_EQ(tr.primaryWorld, &world);
		// The pose text begins with the view origin. The whole numbers 5, 6 and 7 are exact in
		// text and in floats, so plain equality works.
		const std::vector<double> pose = Numbers(probeFilesWritten["b.pose"]);
		ASSERT_GE(pose.size(), 3u) << probeFilesWritten["b.pose"];
		EXPECT_EQ(pose[0], 5.0);
		EXPECT_EQ(pose[1], 6.0);
		EXPECT_EQ(pose[2], 7.0);
		// The flag is up only while probes are captured; left up, it would affect the scenes
		// rendered later.
		EXPECT_FALSE(tr.capturingProbeViews);
	}
	r_skipBackEnd.SetBool(false);
	glConfig = savedConfig;
}

// The scene rendering prepares the view from the request and makes a primary one the render
// system's; the primary view goes when its frame memory is reused.
TEST_F(RenderViewTest, RenderSceneBuildsTheViewItDescribes) {
	renderView_s request;
	request.viewID = 2;
	request.width = 640;
	request.height = 480;
	request.fovX = 90;
	request.fovY = 74;
	request.origin = kaVec3(5, 6, 7);
	request.time = 2500;
	viewBuildTrace_s trace{};
	r_viewBuildTrace = &trace;
	// The second argument is the view flags, checked below as viewFlags.
	world.RenderScene(&request, 0x100);
	r_viewBuildTrace = nullptr;
	ASSERT_GT(trace.numSteps, 0);
	// RenderScene returns no view, so the trace is used to get at the one it built.
	const viewDef_s *view = trace.currentViews[0];
	ASSERT_NE(view, nullptr);
	EXPECT_EQ(tr.primaryView, view);
	EXPECT_EQ(tr.primaryWorld, &world);
	EXPECT_EQ(tr.primaryRenderView.viewID, 2);
	EXPECT_EQ(view->world, &world);
	EXPECT_EQ(view->viewFlags, 0x100u);
	// Request time is in milliseconds and shader time in seconds: 2500 becomes 2.5.
	EXPECT_FLOAT_EQ(view->shaderTimeSec, 2.5f);
	EXPECT_EQ(view->areaOrigin.x, 5.0f);
	renderViewport_t rect;
	// The expected rectangle comes from the same mapping the renderer offers, so the test does not
	// depend on the window size. The clip rectangle is relative to the viewport, with inclusive
	// edges: a viewport from 100 to 299 gives a clip from 0 to 199.
	tr.RenderViewToViewport(request, rect);
	EXPECT_EQ(view->viewportRect.left, rect.x1);
	EXPECT_EQ(view->viewportRect.top, rect.y2);
	EXPECT_EQ(view->clipRect.left, 0);
	EXPECT_EQ(view->clipRect.right, rect.x2 - rect.x1);
	EXPECT_EQ(view->clipRect.top, rect.y2 - rect.y1);
	R_ToggleSmpFrame();
	EXPECT_EQ(tr.primaryView, view); // the back end still draws it
	// The second toggle comes back to the memory the view lies in, so the pointer has to be
	// cleared rather than left to dangle.
	R_ToggleSmpFrame();
	EXPECT_EQ(tr.primaryView, nullptr);

	// A view that is not a primary one leaves the primary view alone; one without size builds nothing.
	viewDef_s kept;
	// A marker address: it shows whether a scene replaced or cleared the primary view.
	tr.primaryView = &kept;
	request.viewID = -1;
	world.RenderScene(&request);
	EXPECT_EQ(tr.primaryView, &kept);
	request.viewID = 3;
	request.width = 0;
	// Read after the scene with viewID -1, so that only the scenes below are measured.
	const int count = tr.viewCount;
	world.RenderScene(&request);
	EXPECT_EQ(tr.viewCount, count);
	EXPECT_EQ(tr.primaryView, &kept);
	// A program that draws nothing builds nothing.
	request.width = 640;
	// A global switch, put back right after the call because the fixture's TearDown does not reset
	// it.
	r_worldViewsDrawn = false;
	world.RenderScene(&request);
	r_worldViewsDrawn = true;
	EXPECT_EQ(tr.viewCount, count);
	tr.primaryView = nullptr;
}

// A scene rendered between 2D draws (a GUI's model preview) is drawn over the 2D before it and
// under the 2D after it: the 2D so far goes out as a view of its own first.
TEST_F(RenderViewTest, ASceneBetween2DDrawsSplitsThe2D) {
	const glDeviceConfig_s savedConfig = glConfig;
	glConfig.isInitialized = true;
	glConfig.windowWidth = 640;
	glConfig.windowHeight = 480;
	// The material gets a named declaration already marked as parsed, so it can be used without a
	// material file.
	kaDeclLocal record;
	record.name = "guis/panel";
	record.declState = DECL_STATE_PARSED;
	kaMaterial panel;
	panel.base = &record;
	panel.sort = kaMaterial::SS_GUI;
	kaGuiModel gui;
	gui.Clear();
	kaGuiModel *savedGui = tr.guiModel;
	// gui is a local that replaces the renderer's own model, which is put back at the end of the
	// test.
	tr.guiModel = &gui;
	tr.renderCrops[0] = {0, 0, 640, 480};
	tr.currentRenderCrop = 0;
	// Walks the frame's command list in order and keeps the draw-view commands. The list builds up
	// over the test, so each later count includes the earlier views.
	auto views = [] {
		std::vector<const viewDef_s *> list;
		for (const emptyCommand_t *cmd = frameData->commandHead; cmd != nullptr; cmd = cmd->next) {
			if (cmd->commandId == BECMD_DRAW_VIEW) {
				list.push_back(static_cast<const drawViewCommand_t *>(cmd)->viewDef);
			}
		}
		return list;
	};
	renderView_s request;
	request.viewID = -1;
	request.x = 220;
	request.y = 150;
	request.width = 200;
	request.height = 150;
	request.fovX = 90;
	request.fovY = 74;

	// Nothing drawn yet: the scene alone.
	world.RenderScene(&request);
	ASSERT_EQ(views().size(), 1u);
	EXPECT_EQ(views()[0]->world, &world);

	gui.DrawStretchPic(0, 0, 640, 480, 0, 0, 1, 1, &panel);
	// The full-screen picture is pending at this point, so the scene has to send it out first.
	// That leaves the GUI model empty, as checked next.
	world.RenderScene(&request);
	EXPECT_TRUE(gui.IsEmpty());
	gui.DrawStretchPic(230, 160, 50, 20, 0, 0, 1, 1, &panel);
	tr.FlushGui();
	const std::vector<const viewDef_s *> list = views();
	// One view from the first scene, then the 2D before, the second scene and the 2D after. A 2D
	// view is told from a scene by its null world.
	ASSERT_EQ(list.size(), 4u);
	EXPECT_EQ(list[1]->world, nullptr);
	EXPECT_EQ(list[1]->surfaceCount, 1);
	EXPECT_EQ(list[2]->world, &world);
	EXPECT_EQ(list[3]->world, nullptr);
	EXPECT_EQ(list[3]->surfaceCount, 1);

	// A GUI drawn onto a surface of the world keeps its drawing for that surface.
	gui.DrawStretchPic(0, 0, 64, 64, 0, 0, 1, 1, &panel);
	// A level above zero marks drawing for a surface in the world. The scene then leaves the
	// pending 2D alone and adds only its own view: 4 + 1 = 5.
	tr.guiRecursionLevel = 1;
	world.RenderScene(&request);
	tr.guiRecursionLevel = 0;
	EXPECT_FALSE(gui.IsEmpty());
	EXPECT_EQ(views().size(), 5u);
	gui.Clear();

	tr.guiModel = savedGui;
	glConfig = savedConfig;
}

// A recoverable error raised by a step leaves the outer view current, not the one in frame memory.
TEST_F(RenderViewTest, AnErrorInAStepRestoresTheOuterView) {
	viewDef_s outer;
	tr.viewDef = &outer;
	viewBuildTrace_s trace{};
	// Throws from inside the "subviews" step, well after the new view has become current, so the
	// restore has to happen on the way out of the exception.
	trace.onStep = [](const char *step) {
		if (std::strcmp(step, "subviews") == 0) {
			throw kaException("a null model");
		}
	};
	r_viewBuildTrace = &trace;
	viewDef_s *view = NewView(kaVec3(0, 0, 0), ViewYawed(0), 90, 74);
	EXPECT_THROW(R_RenderView(view), kaException);
	r_viewBuildTrace = nullptr;
	EXPECT_EQ(tr.viewDef, &outer);
	tr.viewDef = nullptr;
}

TEST_F(RenderViewTest, TheReportPrintsForTheViewsItsSettingsAsk) {
	struct Case {
		const char *mode;
		const char *interval;
		int viewId;
		int frame;
		bool prints;
	};
	// Mode 1 reports viewID 1 but not -1, while mode 2 reports -1 as well. The interval picks
	// frames by multiples: with 60, frame 7 is skipped and frame 120 printed. An interval of 0
	// prints as 1 does.
	const Case cases[] = {
	    {"0", "1", 1, 0, false},  {"1", "1", 1, 7, true},   {"1", "1", -1, 7, false}, {"2", "1", -1, 7, true},
	    {"1", "0", 1, 7, true},   {"1", "60", 1, 7, false}, {"1", "60", 1, 120, true},
	};
	for (const Case &c : cases) {
		cvarSystem->SetCVarString("r_showViewBuildTimes", c.mode);
		cvarSystem->SetCVarString("r_showViewBuildTimesInterval", c.interval);
		tr.frameCount = c.frame;
		viewDef_s *view = NewView(kaVec3(0, 0, 0), ViewYawed(0), 90, 74);
		view->request.viewID = c.viewId;
		// Drops the output of the case before, so the search sees this view's report alone.
		Common().Clear();
		R_RenderView(view);
		const std::string out = Common().Output();
		EXPECT_EQ(out.find("viewBuild frame=") != std::string::npos, c.prints) << c.mode << " " << c.viewId << out;
		if (c.prints) {
			// Position 0 means that the report is the first thing printed, not merely present. The
			// surface, entity and light counts are zero because the world is empty.
			EXPECT_EQ(out.find("viewBuild frame=" + std::to_string(c.frame) + " viewID=" + std::to_string(c.viewId) +
			                   " subview=0 surfs=0 entities=0 lights=0 matrix="),
			          0u)
			    << out;
			EXPECT_NE(out.find(" packet=0 command="), std::string::npos) << out;
		}
	}
	tr.frameCount = 0;
}

TEST_F(RenderViewTest, FrustumViewMatrixAndProjectionEqualTheTranscription) {
	struct Case {
		kaVec3 origin;
		float yaw, fovX, fovY;
		bool cram;
	};
	const Case cases[] = {{{10, -20, 30}, 0, 90, 74, false}, {{-500, 123, 64}, 137, 110, 63, false},
	                      {{1, 2, 3}, -60, 60, 100, true}};
	for (const Case &c : cases) {
		viewDef_s *view = NewView(c.origin, ViewYawed(c.yaw), c.fovX, c.fovY);
		view->request.cramNearPlane = c.cram;
		// The edges are inclusive, so 0..319 by 0..199 is the 320 by 200 handed to the script
		// below.
		view->viewportRect = {0, 0, 319, 199, 0.0f, 1.0f};
		R_RenderView(view);
		// cramNearPlane brings the near plane to a quarter of its distance; the script gets the
		// result and knows nothing of the flag.
		const float zNear = r_znear.GetFloat() * (c.cram ? 0.25f : 1.0f);
		std::ostringstream args;
		// Nine significant digits are enough to carry a 32-bit float through text without loss.
		args.precision(9);
		args << "view " << c.origin.x << " " << c.origin.y << " " << c.origin.z;
		for (int r = 0; r < 3; r++) {
			args << " " << view->request.axis[r].x << " " << view->request.axis[r].y << " " << view->request.axis[r].z;
		}
		args << " " << c.fovX << " " << c.fovY << " " << zNear << " 320 200 0 0";
		std::istringstream lines(ViewOracle(args.str()));
		std::string planesLine, matrixLine, projectionLine;
		// The script answers with three lines in a fixed order: planes, view matrix, projection.
		std::getline(lines, planesLine);
		std::getline(lines, matrixLine);
		std::getline(lines, projectionLine);
		const std::vector<double> planes = Numbers(planesLine);
		const std::vector<double> matrix = Numbers(matrixLine);
		const std::vector<double> projection = Numbers(projectionLine);
		ASSERT_EQ(planes.size(), 20u);
		ASSERT_EQ(matrix.size(), 16u);
		ASSERT_EQ(projection.size(), 16u);
		for (int i = 0; i < 5; i++) {
			const kaPlane &p = view->frustumPlanes[i];
			const float mine[4] = {p.a, p.b, p.c, p.d};
			for (int k = 0; k < 4; k++) {
				// The tolerance grows with the value: 2e-4 around zero and about 0.1 for a plane
				// distance of 500, where a float has fewer digits left after the point.
				EXPECT_NEAR(mine[k], planes[i * 4 + k], 2e-4 * (1 + std::fabs(planes[i * 4 + k]))) << "plane " << i;
			}
			// Inside the view is negative on all five.
			EXPECT_LT(p.Distance(c.origin + view->request.axis[0] * 100.0f), 0.0f);
		}
		for (int i = 0; i < 16; i++) {
			EXPECT_NEAR(view->worldEntity.modelViewMat[i], matrix[i], 2e-4 * (1 + std::fabs(matrix[i]))) << i;
			EXPECT_NEAR(view->projectionMat[i], projection[i], 1e-5 * (1 + std::fabs(projection[i]))) << i;
		}
		// With -0.999 and -1 in these places depth has no far plane: at distance d, clip z over w
		// is 0.999 - 2 * zNear / d, which only approaches 0.999.
		EXPECT_EQ(view->projectionMat[10], -0.999f);
		EXPECT_EQ(view->projectionMat[11], -1.0f);
		EXPECT_FLOAT_EQ(view->projectionMat[14], -2.0f * zNear);
		EXPECT_TRUE(view->hasUnjitteredOffset);
	}
}

TEST_F(RenderViewTest, TheJitterComesFromTheRunsGeneratorOrTheTemporalPresentation) {
	cvarSystem->SetCVarString("r_jitter", "1");
	// Restarts the generator from seed 0, so the expected values can be worked out. The first seed
	// is 0 * 69069 + 1 = 1 and gives jx = 1 / 32768; the second is 69070, whose low 15 bits are
	// 3534, and gives jy = 3534 / 32768.
	R_ResetProjectionJitter();
	viewDef_s *view = NewView(kaVec3(0, 0, 0), ViewYawed(0), 90, 90);
	view->viewportRect = {0, 0, 99, 49, 0.0f, 1.0f};
	R_RenderView(view);
	// Symmetric extents: P[8] = 2 jx / W and P[9] = 2 jy / H.
	EXPECT_FLOAT_EQ(view->projectionMat[8] * 100.0f / 2.0f, 3.0517578e-05f);
	EXPECT_FLOAT_EQ(view->projectionMat[9] * 50.0f / 2.0f, 0.10784912f);
	// The temporal presentation's jitter wins while active, and the generator is not drawn.
	viewDef_s *temporal = NewView(kaVec3(0, 0, 0), ViewYawed(0), 90, 90);
	temporal->viewportRect = {0, 0, 99, 49, 0.0f, 1.0f};
	temporal->temporalPrepared = true; // prepared already: its jitter stays
	temporal->temporalJittered = true;
	temporal->temporalJitter[0] = 0.25f;
	temporal->temporalJitter[1] = -0.5f;
	R_RenderView(temporal);
	EXPECT_FLOAT_EQ(temporal->projectionMat[8], 2.0f * 0.25f / 100.0f);
	EXPECT_FLOAT_EQ(temporal->projectionMat[9], 2.0f * -0.5f / 50.0f);
	viewDef_s *third = NewView(kaVec3(0, 0, 0), ViewYawed(0), 90, 90);
	third->viewportRect = {0, 0, 99, 49, 0.0f, 1.0f};
	R_RenderView(third);
	// The third and fourth draws: seeds 69070 * 69069 + 1 and the next.
	uint32_t seed = 69070u;
	// Unsigned arithmetic wraps at 32 bits as the generator does: the seed becomes 475628535, its
	// low 15 bits are 1015 and jx is about 0.031. Had the temporal view drawn from the generator,
	// this view would get a later value.
	seed = seed * 69069u + 1u;
	const float jx = static_cast<float>(seed & 0x7fffu) / 32768.0f;
	// The width is 100, so 2 * jx / 100 times 50 gives jx back.
	EXPECT_FLOAT_EQ(third->projectionMat[8] * 50.0f, jx);
	// Leaves the generator at its start for whatever runs next.
	R_ResetProjectionJitter();
}

TEST_F(RenderViewTest, TangentsFarDistanceAndTheDepthMapping) {
	// Explicit tangents give their own frustum whatever the fields of view say.
	viewDef_s *view = NewView(kaVec3(0, 0, 0), ViewYawed(0), 10, 170);
	view->request.useFovTangents = true;
	const float tangents[4] = {-1, 1, 1, -1};
	std::memcpy(view->request.fovTangents, tangents, sizeof(tangents));
	R_RenderView(view);
	// Tangents of 1 are 45-degree sides, whose unit normals have two components of size sqrt(0.5).
	// Fields of view of 10 and 170 degrees would give quite different planes.
	const float s = std::sqrt(0.5f);
	EXPECT_NEAR(view->frustumPlanes[0].a, -s, 1e-6f);
	EXPECT_NEAR(view->frustumPlanes[0].b, -s, 1e-6f);
	EXPECT_NEAR(view->frustumPlanes[1].a, -s, 1e-6f);
	EXPECT_NEAR(view->frustumPlanes[1].b, s, 1e-6f);
	EXPECT_NEAR(view->frustumPlanes[2].c, -s, 1e-6f);
	EXPECT_NEAR(view->frustumPlanes[3].c, s, 1e-6f);
	EXPECT_FLOAT_EQ(view->projectionMat[0], 1.0f);
	EXPECT_FLOAT_EQ(view->projectionMat[5], 1.0f);

	struct Tangents {
		float t[4];
		bool valid;
	};
	// The first pair must rise and the second fall. A magnitude of 30 is still accepted and 30.5
	// is not; swapped, equal, NaN and infinite values are refused.
	const Tangents table[] = {{{-1, 1, 1, -1}, true},       {{-30, 30, 30, -30}, true},  {{-30.5f, 1, 1, -1}, false},
	                          {{1, -1, 1, -1}, false},       {{-1, 1, -1, 1}, false},     {{-1, 1, NAN, -1}, false},
	                          {{-1, INFINITY, 1, -1}, false}, {{0.5f, 0.5f, 1, -1}, false}};
	for (const Tangents &c : table) {
		renderView_s request;
		std::memcpy(request.fovTangents, c.t, sizeof(c.t));
		EXPECT_EQ(R_ViewFovTangentsValid(request), c.valid) << c.t[0] << " " << c.t[1] << " " << c.t[2] << " " << c.t[3];
	}

	cvarSystem->SetCVarString("r_useFrustumFarDistance", "4096");
	viewDef_s *far = NewView(kaVec3(0, 0, 0), ViewYawed(0), 90, 60);
	R_RenderView(far);
	EXPECT_EQ(far->viewVolume.GetFarDistance(), 4096.0f);
	// Left and up are half extents at the far distance: tan(45) * 4096 = 4096, and tan(30) * 4096
	// is about 2364.8.
	EXPECT_NEAR(far->viewVolume.GetLeft(), 4096.0f, 0.01f);
	EXPECT_NEAR(far->viewVolume.GetUp(), std::tan(30.0f * 0.017453292f) * 4096.0f, 0.01f);
	cvarSystem->SetCVarString("r_useFrustumFarDistance", "0");

	// Starts at a value that no call below should produce, so a result of 0 proves that the
	// function wrote it.
	float winZ = -1.0f;
	const float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -0.999f, -1, 0, 0, -6, 0};
	R_TransformEyeZToWin(1.0f, projection, winZ); // behind the eye: clip w is -1
	EXPECT_EQ(winZ, 0.0f);
	// At the eye clip w is 0, so the result must be set without dividing by it.
	R_TransformEyeZToWin(0.0f, projection, winZ);
	EXPECT_EQ(winZ, 0.0f);
	// Eye z of -3 lies on the near plane of this matrix (-6 = -2 * 3): clip z over w is -1.001, so
	// the depth is -0.0005 and is not clamped to 0.
	R_TransformEyeZToWin(-3.0f, projection, winZ);
	EXPECT_NEAR(winZ, 0.5f + 0.5f * (-3.0f * -0.999f - 6.0f) / 3.0f, 1e-6f);

	// Normalised device depth is 0 on the near plane and reaches 1 far away; the current view
	// falls back to the primary one.
	viewDef_s *primary = NewView(kaVec3(0, 0, 0), ViewYawed(0), 90, 90);
	R_RenderView(primary);
	tr.primaryView = primary;
	// With no current view, the calls below have only the primary one to use.
	tr.viewDef = nullptr;
	kaVec3 ndc;
	R_GlobalToNormalizedDeviceCoordinates(kaVec3(r_znear.GetFloat(), 0, 0), ndc);
	// In the 0..1 range this projection gives -0.0005 on the near plane and 0.9995 far away, so
	// the tolerance of 1e-3 is needed at both ends.
	EXPECT_NEAR(ndc.z, 0.0f, 1e-3f);
	R_GlobalToNormalizedDeviceCoordinates(kaVec3(1e6f, 0, 0), ndc);
	EXPECT_NEAR(ndc.z, 1.0f, 1e-3f);
	// 100 ahead and 100 to the right, since +y is left: a ratio of 1, the tangent of half of 90
	// degrees.
	R_GlobalToNormalizedDeviceCoordinates(kaVec3(100, -100, 0), ndc); // on the right edge
	EXPECT_NEAR(ndc.x, 1.0f, 1e-5f);
	tr.primaryView = nullptr;
}

TEST_F(RenderViewTest, TheBoxCullsByTheirSetting) {
	const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	// Inside is x < 0. The box's sphere reaches over the plane, its corners do not.
	const kaPlane planes[1] = {kaPlane(1, 0, 0, 0)};
	// Centre x is 2 and the radius is sqrt(1 + 100 + 100), about 14.2, so the sphere crosses the
	// plane although the smallest corner x is 1.
	const kaBounds cornerOnly(kaVec3(1, -10, -10), kaVec3(3, 10, 10));
	// Centre x is 100.5 and the radius about 0.87, so the sphere alone is enough to reject it.
	const kaBounds far(kaVec3(100, 0, 0), kaVec3(101, 1, 1));
	const kaBounds inside(kaVec3(-3, -1, -1), kaVec3(-1, 1, 1));
	struct Case {
		const char *culling;
		bool cornerOnlyCulled, farCulled, insideCulled;
		int cornerTests;
	};
	// Setting 0 culls nothing, 1 tests the sphere only, and 2 adds the corners. The counters move
	// only in the corner test, so setting 2 counts 2: the far box is rejected by its sphere before
	// it gets there.
	for (const Case &c : {Case{"0", false, false, false, 0}, Case{"1", false, true, false, 0},
	                      Case{"2", true, true, false, 2}}) {
		cvarSystem->SetCVarString("r_useCulling", c.culling);
		const int before = tr.frameCounters[FC_BOX_CULL_IN] + tr.frameCounters[FC_BOX_CULL_OUT];
		EXPECT_EQ(R_CullLocalBox(cornerOnly, identity, 1, planes), c.cornerOnlyCulled) << c.culling;
		EXPECT_EQ(R_CullLocalBox(far, identity, 1, planes), c.farCulled) << c.culling;
		EXPECT_EQ(R_CullLocalBox(inside, identity, 1, planes), c.insideCulled) << c.culling;
		EXPECT_EQ(tr.frameCounters[FC_BOX_CULL_IN] + tr.frameCounters[FC_BOX_CULL_OUT] - before, c.cornerTests)
		    << c.culling;
	}
	// The model matrix moves the box into the view.
	const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -200, 0, 0, 1};
	// Elements 12 to 14 hold the translation, so x runs from -100 to -99, on the inner side. The
	// loop left r_useCulling at 2, so both tests pass the box.
	EXPECT_FALSE(R_CullLocalBox(far, moved, 1, planes));
}

TEST_F(RenderViewTest, TheSortEqualsAStableSortByKeyOnBothPaths) {
	ScopedTempDir dir("view-sort");
	std::mt19937 rng(5);
	std::uniform_int_distribution<int> small(-3, 3);
	std::uniform_real_distribution<float> wide(-1e6f, 1e6f);
	for (const int count : {2, 64, 65, 100000}) {
		std::vector<float> keys;
		for (int i = 0; i < count; i++) {
			// Repeated keys, both zeros and both signs; the large list also spreads over every byte.
			const int pick = static_cast<int>(rng() % 4);
			// The small picks are multiples of 0.5 from -1.5 to 1.5, just seven values, so even
			// short lists are likely to hold ties.
			keys.push_back(pick == 0 ? -0.0f : pick == 1 ? 0.0f : pick == 2 ? static_cast<float>(small(rng)) * 0.5f : wide(rng));
		}
		std::vector<const drawSurf_s *> list = Surfaces(keys);
		// The sort reorders the list in place; this copy keeps the input order that the script's
		// indexes refer to.
		const std::vector<const drawSurf_s *> original = list;
		viewDef_s *view = NewView(kaVec3(0, 0, 0), ViewYawed(0), 90, 90);
		view->surfaces = list.data();
		view->surfaceCount = count;
		// R_SortDrawSurfs takes no argument and works on the current view.
		tr.viewDef = view;
		R_SortDrawSurfs();
		tr.viewDef = nullptr;
		std::ostringstream bits;
		for (float k : keys) {
			uint32_t b;
			// The raw bits keep the sign of zero and every digit, which decimal text could lose.
			std::memcpy(&b, &k, sizeof(b));
			bits << std::hex << b << "\n";
		}
		const std::string path = dir.Write("keys.txt", bits.str());
		std::istringstream order(ViewOracle("sort " + ShellQuote(path)));
		for (int i = 0; i < count; i++) {
			int index = -1;
			ASSERT_TRUE(order >> index);
			// Compares surfaces and not keys, so two surfaces with equal keys in the wrong order
			// are caught as well. It is fatal, so a bad sort of 100000 surfaces stops at the first
			// wrong position.
			ASSERT_EQ(list[i], original[static_cast<size_t>(index)]) << count << " surfaces, position " << i;
		}
	}
}

TEST_F(RenderViewTest, MeshCostAndIndexOrder) {
	ScopedTempDir dir("mesh-cost");
	// A strip of quads, its triangles shuffled: the order helps the cache and keeps every triangle.
	std::vector<int> indexes;
	const int columns = 40;
	for (int row = 0; row < 6; row++) {
		for (int col = 0; col < columns; col++) {
			// Rows share their vertices, with 41 to a row: in row 1, column 0 the corners are 41,
			// 42, 82 and 83. In all there are 240 quads, 480 triangles and 1440 indexes.
			const int a = row * (columns + 1) + col;
			const int b = a + 1;
			const int c = a + columns + 1;
			const int d = c + 1;
			indexes.insert(indexes.end(), {a, b, d, a, d, c});
		}
	}
	std::mt19937 rng(9);
	std::vector<int> tris(indexes.size() / 3);
	for (size_t i = 0; i < tris.size(); i++) {
		tris[i] = static_cast<int>(i);
	}
	// Shuffles whole triangles by number, so each one's three corners stay together and in order.
	std::shuffle(tris.begin(), tris.end(), rng);
	std::vector<int> shuffled;
	for (int t : tris) {
		shuffled.insert(shuffled.end(), indexes.begin() + t * 3, indexes.begin() + t * 3 + 3);
	}
	std::ostringstream text;
	for (int i : shuffled) {
		text << i << " ";
	}
	const int shuffledCost = R_MeshCost(static_cast<int>(shuffled.size()), shuffled.data());
	EXPECT_EQ(std::to_string(shuffledCost) + "\n", ViewOracle("meshcost " + ShellQuote(dir.Write("i.txt", text.str()))));

	std::vector<int> ordered = shuffled;
	R_OrderIndexes(static_cast<int>(ordered.size()), ordered.data());
	// A multiset ignores the order of the triangles but still counts duplicates, so a lost or
	// doubled triangle shows.
	std::multiset<std::vector<int>> before, after;
	for (size_t i = 0; i < shuffled.size(); i += 3) {
		before.insert({shuffled[i], shuffled[i + 1], shuffled[i + 2]});
		after.insert({ordered[i], ordered[i + 1], ordered[i + 2]});
	}
	EXPECT_EQ(before, after); // each triangle kept with its corners in their stored order
	EXPECT_LT(R_MeshCost(static_cast<int>(ordered.size()), ordered.data()), shuffledCost);

	// Two whole triangles and one index left over, which must raise the error instead of being
	// dropped.
	int seven[7] = {0, 1, 2, 2, 1, 3, 4};
	try {
		R_OrderIndexes(7, seven);
		ADD_FAILURE() << "seven indexes were ordered";
	} catch (const kaException &error) {
		EXPECT_EQ(std::string(error.GetError()), "R_OrderIndexes: ran out of unused tris");
	}
	cvarSystem->SetCVarString("r_orderIndexes", "0");
	// With the setting at 0 the call must leave the indexes exactly as they were.
	std::vector<int> untouched = shuffled;
	R_OrderIndexes(static_cast<int>(untouched.size()), untouched.data());
	EXPECT_EQ(untouched, shuffled);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
