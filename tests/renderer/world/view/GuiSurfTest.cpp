/*
 * Checks how a GUI is placed on a surface and run there, from the texture axes up to the surfaces
 * that reach the view. The axis and HUD conversions are compared with numbers from a Python
 * script, which works them out independently of the renderer. The running tests call
 * R_RenderGuiSurf with a GUI that draws one rectangle, then look at its redraw count, the view's
 * surface list and the shared state in tr. That state includes the GUI model, the recursion
 * depths, the frame number and the VR eye, so the fixture resets it around each test. The
 * remaining cases cover sharing between two eyes, replay from a demo and the console commands for
 * GUIs.
 */
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/session/Session.h"
#include "lib/text/CmdArgs.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/world/RenderViewFixture.h"
#include "renderer/world/view/GuiSurfaces.h"
#include "support/NullSession.h"
#include "support/RecordingGui.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using renderViewTest::RenderViewFixture;

// Runs the fixture script and returns what it printed. A failing script is reported without
// stopping the test, and the output is returned anyway; callers therefore also count the records
// they read, which catches output that is cut short.
std::string Oracle(const std::string &args) {
	const CommandResult run = RunCommand("/usr/bin/python3 " +
	                                     ShellQuote(std::string(velmorTest::sourceDir) +
	                                                "/tests/fixtures/world/gui_axis.py") +
	                                     " " + args);
	EXPECT_EQ(run.status, 0) << run.out;
	return run.out;
}

// Builds a surface from positions, texture coordinates and indexes, and leaves its release to the
// caller. sts needs an entry for every point. Indexes are stored unchecked on purpose, because
// some tests pass ones that lie outside the vertexes.
srfTriangles_s *MakeSurface(const std::vector<kaVec3> &points, const std::vector<kaVec2> &sts,
                            const std::vector<int> &indexes) {
	srfTriangles_s *tri = R_AllocStaticTriSurf();
	const int n = static_cast<int>(points.size());
	R_AllocStaticTriSurfVerts(tri, n);
	tri->numVerts = n;
	tri->bounds.Clear();
	for (int i = 0; i < n; i++) {
		tri->verts[i].Clear();
		tri->verts[i].xyz = points[i];
		tri->verts[i].st = sts[i];
		tri->bounds.AddPoint(points[i]);
	}
	R_AllocStaticTriSurfIndexes(tri, static_cast<int>(indexes.size()));
	tri->numIndexes = static_cast<int>(indexes.size());
	for (size_t i = 0; i < indexes.size(); i++) {
		tri->indexes[i] = indexes[i];
	}
	return tri;
}

void ExpectNear(const kaVec3 &got, const kaVec3 &want, float tolerance, const std::string &what) {
	EXPECT_NEAR(got.x, want.x, tolerance) << what;
	EXPECT_NEAR(got.y, want.y, tolerance) << what;
	EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

// Sets a cvar for the length of a scope. The old value is copied into a string before the change,
// and the name is kept as a bare pointer, so it must outlive the object, as a literal does.
class ScopedCvarByName {
public:
	ScopedCvarByName(const char *cvarName, const char *value) : name(cvarName) {
		saved = cvarSystem->GetCVarString(name);
		cvarSystem->SetCVarString(name, value);
	}
	~ScopedCvarByName() { cvarSystem->SetCVarString(name, saved.c_str()); }

private:
	const char *name;
	std::string saved;
};

TEST(GuiAxisTest, TextureAxesAgreeWithTheLinearSolveOracle) {
	std::istringstream lines(Oracle("axes 1201 400"));
	std::string line;
	std::vector<kaVec3> points;
	std::vector<kaVec2> sts;
	int surfaces = 0;
	while (std::getline(lines, line)) {
		std::istringstream f(line);
		std::string kind;
		f >> kind;
		// A G record starts a new surface, W records add its points with their texture
		// coordinates, and an A record holds the expected origin, axes and normal and triggers the
		// comparison.
		if (kind == "G") {
			points.clear();
			sts.clear();
		} else if (kind == "W") {
			kaVec3 p;
			kaVec2 st;
			f >> p.x >> p.y >> p.z >> st.x >> st.y;
			points.push_back(p);
			sts.push_back(st);
		} else if (kind == "A") {
			kaVec3 origin, a0, a1, n;
			f >> origin.x >> origin.y >> origin.z >> a0.x >> a0.y >> a0.z >> a1.x >> a1.y >> a1.z >> n.x >> n.y >> n.z;
			srfTriangles_s *tri = MakeSurface(points, sts, {0, 1, 2});
			kaVec3 gotOrigin, axis[3];
			R_SurfaceToTextureAxis(tri, gotOrigin, axis);
			// The tolerance grows with the size of the numbers. Axes of length 1 and an origin 8
			// units out give 1e-4 * 11 = 0.0011 for the axes and ten times that, 0.011, for the
			// origin.
			const float scale = 1e-4f * (1.0f + a0.Length() + a1.Length() + origin.Length());
			ExpectNear(axis[0], a0, scale, line);
			ExpectNear(axis[1], a1, scale, line);
			ExpectNear(axis[2], n, 1e-5f, line);
			ExpectNear(gotOrigin, origin, 10.0f * scale, line);
			// An exact component stays exact.
			for (int k = 0; k < 3; k++) {
				// On an axis-aligned surface the tolerance is not enough: a normal component of
				// exactly 1 or -1 has to come back bit for bit equal.
				if (std::fabs(n[k]) == 1.0f) {
					EXPECT_EQ(axis[2][k], n[k]) << line;
				}
			}
			R_FreeStaticTriSurf(tri);
			surfaces++;
		}
	}
	// Without this count an empty or shortened script output would pass with few comparisons or
	// none.
	EXPECT_EQ(surfaces, 400);
}

// Every unusable input has to give a zero origin and zero axes rather than leave the outputs as
// they were or read outside the arrays.
TEST(GuiAxisTest, SurfacesWithoutAUsableFirstTriangleGiveTheZeroPlacement) {
	const std::vector<kaVec3> points = {kaVec3(0, 0, 0), kaVec3(10, 0, 0), kaVec3(0, 10, 0)};
	struct Case {
		const char *what;
		std::vector<kaVec2> sts;
		std::vector<int> indexes;
	};
	// The first mapping puts all three points on the line s = t, so its area 1 * 2 - 1 * 2 is 0
	// and it cannot be inverted. The others lack a full triangle or hold an index outside 0 to 2.
	const Case cases[] = {
	    {"degenerate mapping", {kaVec2(0, 0), kaVec2(1, 1), kaVec2(2, 2)}, {0, 1, 2}},
	    {"two indexes", {kaVec2(0, 0), kaVec2(1, 0), kaVec2(0, 1)}, {0, 1}},
	    {"an index past the vertexes", {kaVec2(0, 0), kaVec2(1, 0), kaVec2(0, 1)}, {0, 1, 3}},
	    {"a negative index", {kaVec2(0, 0), kaVec2(1, 0), kaVec2(0, 1)}, {-1, 1, 2}},
	};
	for (const Case &c : cases) {
		srfTriangles_s *tri = MakeSurface(points, c.sts, c.indexes);
		// Filled with ones first, so that zeros afterwards can only come from the call.
		kaVec3 origin(1, 1, 1), axis[3] = {kaVec3(1, 1, 1), kaVec3(1, 1, 1), kaVec3(1, 1, 1)};
		R_SurfaceToTextureAxis(tri, origin, axis);
		EXPECT_EQ(origin, kaVec3(0, 0, 0)) << c.what;
		for (const kaVec3 &a : axis) {
			EXPECT_EQ(a, kaVec3(0, 0, 0)) << c.what;
		}
		R_FreeStaticTriSurf(tri);
	}
	kaVec3 origin, axis[3];
	// A null surface is accepted and gives the same zero placement.
	R_SurfaceToTextureAxis(nullptr, origin, axis);
	EXPECT_EQ(axis[0], kaVec3(0, 0, 0));
}

// Saves glConfig around each test, since the cases overwrite the viewport and window sizes that
// the conversion reads.
class HudSpaceTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		saved = glConfig;
	}
	void TearDown() override { glConfig = saved; }
	ScopedConsoleSystems console;
	glDeviceConfig_s saved;
};

TEST_F(HudSpaceTest, StretchedPointsMapIntoTheCentredFourByThreeArea) {
	ScopedCvarByName correction("ui_aspectCorrection", "1");
	std::istringstream lines(Oracle("hud 1203 60"));
	std::string line;
	int points = 0;
	while (std::getline(lines, line)) {
		std::istringstream f(line);
		std::string kind;
		int w, h;
		float x, y;
		double hx, hy;
		f >> kind >> w >> h >> x >> y >> hx >> hy;
		// The 2-D viewport is what counts; the window is used only without one.
		glConfig.uiViewport[2] = points % 2 == 0 ? w : 0;
		glConfig.uiViewport[3] = points % 2 == 0 ? h : 0;
		glConfig.windowWidth = points % 2 == 0 ? 17 : w;
		glConfig.windowHeight = points % 2 == 0 ? 19 : h;
		// Converts in place: x and y are both input and output.
		R_ConvertScreenToHudSpace(x, y);
		EXPECT_NEAR(x, hx, 1e-3) << line;
		EXPECT_NEAR(y, hy, 1e-3) << line;
		points++;
	}
	EXPECT_EQ(points, 60);

	// On 16:9 the left edge of the stretched screen lies left of the HUD.
	glConfig.uiViewport[2] = 1920;
	glConfig.uiViewport[3] = 1080;
	float x = 0.0f, y = 0.0f;
	R_ConvertScreenToHudSpace(x, y);
	// The centred 4:3 area of a 1920 by 1080 screen is 1440 pixels wide, which leaves 240 on
	// either side. The left edge therefore gets a negative x, while y stays 0 because the area has
	// the full height.
	EXPECT_LT(x, 0.0f);
	EXPECT_EQ(y, 0.0f);
}

TEST_F(HudSpaceTest, NothingChangesWithoutCorrectionOrWithoutASize) {
	glConfig.uiViewport[2] = 1920;
	glConfig.uiViewport[3] = 1080;
	{
		// Scoped by the braces, so the old setting is back before the second half sets its own.
		ScopedCvarByName correction("ui_aspectCorrection", "0");
		float x = 10.0f, y = 20.0f;
		R_ConvertScreenToHudSpace(x, y);
		EXPECT_EQ(x, 10.0f);
		EXPECT_EQ(y, 20.0f);
	}
	// Correction is on again, so only the missing sizes can explain why the point comes back
	// unchanged.
	ScopedCvarByName correction("ui_aspectCorrection", "1");
	glConfig.uiViewport[2] = glConfig.uiViewport[3] = 0;
	glConfig.windowWidth = glConfig.windowHeight = 0;
	float x = 10.0f, y = 20.0f;
	R_ConvertScreenToHudSpace(x, y);
	EXPECT_EQ(x, 10.0f);
	EXPECT_EQ(y, 20.0f);
}

// ---- Running GUIs on surfaces ----

// A GUI that draws one rectangle each time it runs, and, when asked, renders a view of its own or
// runs a GUI surface itself.
class DrawingGui : public RecordingGui {
public:
	using RecordingGui::RecordingGui;
	// Draws into whatever model tr.guiModel points at when the call comes, so the caller decides
	// where the rectangle ends up.
	void Redraw(int time, bool hud) override {
		redraws++;
		times.push_back(time);
		EXPECT_FALSE(hud);
		tr.guiModel->DrawStretchPic(0, 0, 640, 480, 0, 0, 1, 1, &material);
		if (rendersView) {
			// Stands for rendering a view: the counter moves during the run, and that is enough
			// for the GUI to be refused sharing between the eyes.
			tr.viewCount++;
		}
		if (nested != nullptr) {
			// Nothing here ends the recursion when nested shows this same GUI; the depth limit in
			// R_RenderGuiSurf has to do it.
			R_RenderGuiSurf(this, nested, -1);
		}
	}
	int redraws = 0;
	std::vector<int> times;
	bool rendersView = false;
	const drawSurf_s *nested = nullptr;
	kaMaterial material;
};

// Sets up one view, one textured quad and one GUI, with tr.guiModel and session redirected to the
// fixture's own objects. A test may point surf at another surface or drop its entity; TearDown
// releases tri itself, not whatever surf refers to.
class GuiSurfTest : public RenderViewFixture {
protected:
	void SetUp() override {
		RenderViewFixture::SetUp();
		savedGuiModel = tr.guiModel;
		tr.guiModel = &guiModel;
		savedConfig = glConfig;
		glConfig.isInitialized = true;
		guiModel.Clear();
		// Both depths live in tr and so outlast a test; starting from 0 keeps an earlier failure
		// from using up the nesting levels.
		tr.guiRecursionLevel = 0;
		tr.guiEmissionDepth = 0;
		savedSession = session;
		session = &nullSession;
		view = NewView(kaVec3(0, 0, 0), kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1)), 90, 90);
		// The GUI must be redrawn with this time, and a shared slot is matched against it as well.
		view->request.time = 1234;
		tr.viewDef = view;
		// A quad in the plane x = 100 facing -x: s along +y over 128 units, t down along -z over 96.
		tri = MakeSurface({kaVec3(100, 0, 96), kaVec3(100, 0, 0), kaVec3(100, 128, 0), kaVec3(100, 128, 96)},
		                  {kaVec2(0, 0), kaVec2(0, 1), kaVec2(1, 1), kaVec2(1, 0)}, {0, 1, 2, 0, 2, 3});
		// Elements 12 to 14 hold the translation, so the quad at x = 100 ends up at x = 105.
		entity.modelMat[12] = 5.0f; // moved 5 along x
		surf.triangles = tri;
		surf.entity = &entity;
	}
	void TearDown() override {
		// The share table is global and its slots point at GUIs, so it is emptied before the
		// fixture's gui goes away.
		R_ShutdownStereoGuiShare();
		tr.vrFrame = {};
		tr.vrEye = -1;
		R_FreeStaticTriSurf(tri);
		tr.guiModel = savedGuiModel;
		glConfig = savedConfig;
		session = savedSession;
		RenderViewFixture::TearDown();
	}
	// Enters eye 0 or 1 of a stereo VR frame.
	void Eye(int eye) {
		// Touches neither the frame number nor the time, so Eye(0) followed by Eye(1) means two
		// eyes of the same frame.
		tr.vrFrame.active = 1;
		tr.vrFrame.stereo = 1;
		tr.vrEye = eye;
	}
	// The space of the last surface a GUI emitted into the view.
	const viewEntity_s *LastSpace() const {
		// Null when nothing has been emitted; otherwise the newest entry, which is the one from
		// the latest run.
		return view->surfaceCount > 0 ? view->surfaces[view->surfaceCount - 1]->entity : nullptr;
	}

	kaGuiModel guiModel;
	glDeviceConfig_s savedConfig;
	kaGuiModel *savedGuiModel = nullptr;
	NullSession nullSession;
	kaSession *savedSession = nullptr;
	viewDef_s *view = nullptr;
	srfTriangles_s *tri = nullptr;
	viewEntity_s entity;
	drawSurf_s surf;
	DrawingGui gui{"guis/screen.gui"};
};

TEST_F(GuiSurfTest, TheGuisScreenSpansOneTextureRepeatOfTheSurface) {
	const int before = tr.frameCounters[FC_GUI_SURFACES];
	R_RenderGuiSurf(&gui, &surf, -1);
	EXPECT_EQ(gui.redraws, 1);
	EXPECT_EQ(gui.times, std::vector<int>{1234});
	EXPECT_EQ(tr.frameCounters[FC_GUI_SURFACES], before + 1);
	// The rectangle became one in-world GUI surface of the view.
	ASSERT_EQ(view->surfaceCount, 1);
	const drawSurf_s *drawn = view->surfaces[0];
	EXPECT_EQ(drawn->surfMaterial, &gui.material);
	EXPECT_NE(drawn->surfFlags & drawSurf_s::DSF_IN_WORLD_GUI, 0);
	EXPECT_EQ(drawn->triangles->numVerts, 4);
	const viewEntity_s *e = drawn->entity;
	EXPECT_TRUE(e->mirrorStateSet);
	EXPECT_FALSE(e->transformMirrored);
	EXPECT_FALSE(e->depthHackInView);
	// GUI (0, 0) is the surface's top left, (640, 480) its bottom right, both moved by the entity.
	auto place = [&](float x, float y) {
		const float *m = e->modelMat;
		// Applies the matrix to the point (x, y, 0), which is why the third column does not
		// appear.
		return kaVec3(x * m[0] + y * m[4] + m[12], x * m[1] + y * m[5] + m[13], x * m[2] + y * m[6] + m[14]);
	};
	ExpectNear(place(0, 0), kaVec3(105, 0, 96), 1e-4f, "top left");
	ExpectNear(place(640, 480), kaVec3(105, 128, 0), 1e-4f, "bottom right");
	// 640 GUI units cover 128 world units, so 320 units are 320 * 0.2 = 64 along y; x is 100 + 5.
	ExpectNear(place(320, 0), kaVec3(105, 64, 96), 1e-4f, "top middle");
	// The model is emptied after it was emitted, and the depths are back to 0.
	EXPECT_TRUE(guiModel.IsEmpty());
	EXPECT_EQ(tr.guiRecursionLevel, 0);
	EXPECT_EQ(tr.guiEmissionDepth, 0);
}

TEST_F(GuiSurfTest, MirroringFollowsTheDeterminantUnlessTheEntitySetsIt) {
	struct Case {
		float xScale;
		bool stateSet, stateMirrored;
		bool depthHack;
		bool mirrored;
	};
	// A scale of -1 on x makes the determinant negative and so mirrors the first two cases'
	// default answer. Once the entity states its own answer, that wins in both directions: case
	// three is not mirrored despite -1, case four is mirrored despite 1.
	const Case cases[] = {
	    {1, false, false, false, false},
	    {-1, false, false, true, true},
	    {-1, true, false, false, false},
	    {1, true, true, false, true},
	};
	for (const Case &c : cases) {
		entity.modelMat[0] = c.xScale;
		entity.mirrorStateSet = c.stateSet;
		entity.transformMirrored = c.stateMirrored;
		entity.depthHackInView = c.depthHack;
		R_RenderGuiSurf(&gui, &surf, -1);
		const viewEntity_s *e = LastSpace();
		ASSERT_NE(e, nullptr);
		EXPECT_EQ(e->transformMirrored, c.mirrored) << c.xScale << c.stateSet << c.stateMirrored;
		EXPECT_EQ(e->depthHackInView, c.depthHack);
	}
	// No entity: never mirrored, placed by the surface alone.
	surf.entity = nullptr;
	R_RenderGuiSurf(&gui, &surf, -1);
	EXPECT_FALSE(LastSpace()->transformMirrored);
	// The quad's own plane, without the 5 units the entity added before.
	EXPECT_EQ(LastSpace()->modelMat[12], 100.0f);
}

TEST_F(GuiSurfTest, OnlySkipSettingOneStopsTheGuiAndNestingStopsAtFour) {
	for (const char *skip : {"0", "1", "2", "3"}) {
		ScopedCvarByName setting("r_skipGuiShaders", skip);
		gui.redraws = 0;
		R_RenderGuiSurf(&gui, &surf, -1);
		// 1 is the only value that stops the GUI; 2 and 3 run it just as 0 does.
		EXPECT_EQ(gui.redraws, skip[0] == '1' ? 0 : 1) << skip;
	}
	// A GUI drawing its own surface again: four levels run, the fifth is skipped silently.
	gui.redraws = 0;
	gui.nested = &surf;
	R_RenderGuiSurf(&gui, &surf, -1);
	EXPECT_EQ(gui.redraws, 4);
	// The skipped fifth call must leave the level balanced too, or later GUIs would have fewer
	// levels to use.
	EXPECT_EQ(tr.guiRecursionLevel, 0);
}

// The surface fills the right half of the screen; the GUI asked for its rectangle.
TEST_F(GuiSurfTest, AGuiAskingForItsRectangleGetsItInHudUnits) {
	ScopedCvarByName correction("ui_aspectCorrection", "0");
	// Identity projection and view: a world point is its own normalised device coordinate.
	for (float &f : view->projectionMat) {
		f = 0.0f;
	}
	view->projectionMat[0] = view->projectionMat[5] = view->projectionMat[10] = view->projectionMat[15] = 1.0f;
	// Indexes 0, 5, 10 and 15 are the diagonal of the 4 by 4 matrix.
	for (int i = 0; i < 16; i++) {
		view->worldEntity.modelViewMat[i] = (i % 5 == 0) ? 1.0f : 0.0f;
	}
	srfTriangles_s *screen = MakeSurface(
	    {kaVec3(0, 0.5f, 0), kaVec3(0, -0.5f, 0), kaVec3(1, -0.5f, 0), kaVec3(1, 0.5f, 0)},
	    {kaVec2(0, 0), kaVec2(0, 1), kaVec2(1, 1), kaVec2(1, 0)}, {0, 1, 2, 0, 2, 3});
	surf.triangles = screen;
	entity.modelMat[12] = 0.0f;
	// The GUI's request: a nonzero value asks for the rectangle, and it is set back to 0 once the
	// rectangle is written.
	gui.SetStateInt("2d_calc", 1);
	R_RenderGuiSurf(&gui, &surf, -1);
	// x from 320 to 640 of a 639-wide viewport, y from 479 - 479 * 0.75 to 479 - 479 * 0.25.
	const float sx = 640.0f / 639.0f, sy = 480.0f / 479.0f;
	// Pixels are rounded before scaling. The left edge is 639 * 0.5 = 319.5, rounded to 320, and
	// 320 * 640 / 639 is about 320.5. The top edge is 479 - 359.25 = 119.75, rounded to 120, which
	// gives about 120.25.
	EXPECT_NEAR(gui.GetStateFloat("2d_min_x"), std::nearbyint(639.0f * 0.5f) * sx, 1e-3f);
	EXPECT_NEAR(gui.GetStateFloat("2d_max_x"), 639.0f * sx, 1e-3f);
	EXPECT_NEAR(gui.GetStateFloat("2d_min_y"), std::nearbyint(479.0f - 479.0f * 0.75f) * sy, 1e-3f);
	EXPECT_NEAR(gui.GetStateFloat("2d_max_y"), std::nearbyint(479.0f - 479.0f * 0.25f) * sy, 1e-3f);
	EXPECT_EQ(gui.State("2d_calc"), "0");
	// Asked no more: nothing is written again.
	gui.state.erase("2d_min_x");
	R_RenderGuiSurf(&gui, &surf, -1);
	EXPECT_EQ(gui.State("2d_min_x"), "");
	// surf goes back to the fixture's quad before the temporary surface is released, so it does
	// not keep a dangling pointer.
	surf.triangles = tri;
	R_FreeStaticTriSurf(screen);
}

TEST_F(GuiSurfTest, TheSecondEyeEmitsWhatTheFirstEyeDrew) {
	Eye(0);
	R_RenderGuiSurf(&gui, &surf, -1);
	EXPECT_EQ(gui.redraws, 1);
	stereoGuiShareSlot_t *slot = R_StereoGuiShareFind(&gui);
	ASSERT_NE(slot, nullptr);
	// The frame number and the view time are the slot's key; the second eye may reuse the output
	// only if both still match.
	EXPECT_EQ(slot->frameCount, tr.frameCount);
	EXPECT_EQ(slot->viewTime, 1234);
	// The slot keeps what the first eye drew, and that went to the view.
	ASSERT_EQ(slot->model->NumSurfaces(), 1);
	EXPECT_EQ(slot->model->Surface(0).numVerts, 4);
	EXPECT_EQ(view->surfaceCount, 1);

	const int reusesBefore = tr.frameCounters[FC_SHARED_GUI_SURFACES];
	Eye(1);
	R_RenderGuiSurf(&gui, &surf, -1);
	// Still one redraw: the second eye emitted the slot's model without running the GUI.
	EXPECT_EQ(gui.redraws, 1);
	EXPECT_EQ(tr.frameCounters[FC_SHARED_GUI_SURFACES], reusesBefore + 1);
	ASSERT_EQ(view->surfaceCount, 2);
	EXPECT_EQ(view->surfaces[1]->triangles->numVerts, 4);
	// Byte equality of the four vertexes shows that both eyes got the same drawing, not merely a
	// similar one.
	EXPECT_EQ(std::memcmp(view->surfaces[1]->triangles->verts, view->surfaces[0]->triangles->verts,
	                      4 * sizeof(kaDrawVert)),
	          0);

	// Another request time or the next frame is not the same output.
	view->request.time = 1250;
	R_RenderGuiSurf(&gui, &surf, -1);
	EXPECT_EQ(gui.redraws, 2);
	view->request.time = 1234;
	// The time matches again but the frame does not, so the GUI has to run.
	tr.frameCount++;
	R_RenderGuiSurf(&gui, &surf, -1);
	EXPECT_EQ(gui.redraws, 3);

	// With the setting off, or in a subview, each eye runs the GUI.
	tr.frameCount++;
	{
		ScopedCvarByName off("r_vrStereoGuiShare", "0");
		Eye(0);
		R_RenderGuiSurf(&gui, &surf, -1);
		Eye(1);
		R_RenderGuiSurf(&gui, &surf, -1);
		// Two more runs, one for each eye, on top of the 3 so far; the subview below adds another
		// two, which makes 7.
		EXPECT_EQ(gui.redraws, 5);
	}
	view->subview = true;
	Eye(0);
	R_RenderGuiSurf(&gui, &surf, -1);
	Eye(1);
	R_RenderGuiSurf(&gui, &surf, -1);
	EXPECT_EQ(gui.redraws, 7);
}

// The first run takes a slot as usual. The GUI then starts to render views, and the next run has
// to give that slot up, because output that depends on a rendered view cannot serve the other eye.
TEST_F(GuiSurfTest, AGuiThatRendersViewsRunsForEachEyeAndLosesItsSlots) {
	Eye(0);
	R_RenderGuiSurf(&gui, &surf, -1);
	ASSERT_NE(R_StereoGuiShareFind(&gui), nullptr);
	gui.rendersView = true;
	Eye(0);
	tr.frameCount++;
	R_RenderGuiSurf(&gui, &surf, -1);
	EXPECT_EQ(R_StereoGuiShareFind(&gui), nullptr);
	// Checks the table directly as well, so that no slot still names the GUI even if a lookup
	// would pass over it.
	for (const stereoGuiShareSlot_t &slot : stereoGuiShare) {
		EXPECT_NE(slot.gui, &gui);
	}
	Eye(1);
	R_RenderGuiSurf(&gui, &surf, -1);
	EXPECT_EQ(gui.redraws, 3);
	// Its output went out through the render system's model, one surface for each run.
	EXPECT_EQ(view->surfaceCount, 3);
	EXPECT_TRUE(guiModel.IsEmpty());
}

TEST_F(GuiSurfTest, AFullShareTableFallsBackToOrdinaryEmission) {
	// Slots are looked up by GUI address, so each GUI is a separate allocation that stays put
	// while the vector grows.
	std::vector<std::unique_ptr<DrawingGui>> guis;
	Eye(0);
	for (int i = 0; i < STEREO_GUI_SHARE_SLOTS + 1; i++) {
		guis.push_back(std::make_unique<DrawingGui>("guis/" + std::to_string(i)));
		R_RenderGuiSurf(guis.back().get(), &surf, -1);
	}
	for (int i = 0; i < STEREO_GUI_SHARE_SLOTS; i++) {
		EXPECT_NE(R_StereoGuiShareFind(guis[i].get()), nullptr) << i;
	}
	EXPECT_EQ(R_StereoGuiShareFind(guis.back().get()), nullptr);
	// The GUI that found no slot still reached the view, so a full table costs sharing but not
	// output.
	EXPECT_EQ(view->surfaceCount, STEREO_GUI_SHARE_SLOTS + 1);
	// Freed at shutdown; the next frame's GUIs take the slots again.
	R_ShutdownStereoGuiShare();
	for (const stereoGuiShareSlot_t &slot : stereoGuiShare) {
		EXPECT_EQ(slot.gui, nullptr);
		// -1 matches no real frame, so an empty slot cannot be taken for a current one.
		EXPECT_EQ(slot.frameCount, -1);
		EXPECT_EQ(slot.model, nullptr);
	}
}

TEST_F(GuiSurfTest, DemoPlaybackEmitsTheRecordedSurfaceInsteadOfRunningTheGui) {
	kaRenderEntityLocal def;
	def.index = 2;
	entity.def = &def;
	nullSession.gameRenderWorld = &world;
	// A non-null marker for playback. It does not point at a demo file, so the code under test may
	// compare it with null but must not read through it.
	kaDemoFile *const notRead = reinterpret_cast<kaDemoFile *>(&nullSession);
	nullSession.playbackDemo = notRead;
	// Without a recording for this entity and GUI the GUI runs.
	R_RenderGuiSurf(&gui, &surf, 1);
	EXPECT_EQ(gui.redraws, 1);

	kaGuiModel *recorded = new kaGuiModel;
	recorded->Clear();
	kaMaterial other;
	// Two rectangles with different materials cannot be merged, so the recording holds two
	// surfaces whose order can be checked.
	recorded->DrawStretchPic(1, 2, 3, 4, 0, 0, 1, 1, &gui.material);
	recorded->DrawStretchPic(5, 6, 7, 8, 0, 0, 1, 1, &other);
	while (world.demoGuiSurfaces.Num() < 2 * 3 + 2) {
		world.demoGuiSurfaces.Append(nullptr);
	}
	// An entity has three entries, picked by the GUI number: entity 2 with GUI 1 is 2 * 3 + 1 = 7.
	// The padding above makes the table 8 long so that this entry exists. The table now holds the
	// model, and the last line of the test releases it.
	world.demoGuiSurfaces[2 * 3 + 1] = recorded;
	const int before = view->surfaceCount;
	R_RenderGuiSurf(&gui, &surf, 1);
	EXPECT_EQ(gui.redraws, 1);
	ASSERT_EQ(view->surfaceCount, before + 2);
	EXPECT_EQ(view->surfaces[before]->surfMaterial, &gui.material);
	EXPECT_EQ(view->surfaces[before + 1]->surfMaterial, &other);
	// The material's own GUI (index -1) is never replayed, nor a world the session does not play.
	R_RenderGuiSurf(&gui, &surf, -1);
	EXPECT_EQ(gui.redraws, 2);
	nullSession.gameRenderWorld = nullptr;
	R_RenderGuiSurf(&gui, &surf, 1);
	EXPECT_EQ(gui.redraws, 3);
	nullSession.playbackDemo = nullptr;
	// def is a local of this test while entity belongs to the fixture, so the link is cut before
	// def goes away.
	entity.def = nullptr;
	world.FreeDemoGuiSurfaces(-1);
}

// The manager records what it was asked to do.
class ReloadingGuiManager : public RecordingGuiManager {
public:
	void Reload(bool all) override { reloads.push_back(all); }
	void ListGuis() const override { listed++; }
	std::vector<bool> reloads;
	// Mutable because ListGuis is const and still has to count its calls.
	mutable int listed = 0;
};

TEST_F(GuiSurfTest, ReloadGuisReloadsEverythingOnlyWhenAskedForAll) {
	ReloadingGuiManager manager;
	kaUserInterfaceManager *saved = uiManager;
	uiManager = &manager;
	struct Case {
		const char *command;
		bool all;
		const char *printed;
	};
	// The argument is compared without regard to case, and any other word acts like no argument at
	// all.
	const Case cases[] = {
	    {"reloadGuis", false, "Checking for changed gui files...\n"},
	    {"reloadGuis ALL", true, "Reloading all gui files...\n"},
	    {"reloadGuis all", true, "Reloading all gui files...\n"},
	    {"reloadGuis some", false, "Checking for changed gui files...\n"},
	};
	for (const Case &c : cases) {
		kaCmdArgs args;
		args.TokenizeString(c.command, false);
		Common().Clear();
		R_ReloadGuis_f(args);
		EXPECT_EQ(Common().Output(), c.printed) << c.command;
		ASSERT_FALSE(manager.reloads.empty());
		EXPECT_EQ(manager.reloads.back(), c.all) << c.command;
	}
	R_ListGuis_f(kaCmdArgs());
	EXPECT_EQ(manager.listed, 1);
	// The global must not keep pointing at manager, which ends with this test.
	uiManager = saved;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
