// The view set-up and the surface walkers on the real context (Mesa's llvmpipe): viewport, scissor,
// projection, stencil clear, depth test and culling read back from GL; the depth hacks as GL holds
// them while a surface draws; a view drawn without a current context; and the array and immediate
// draws of one surface covering the same pixels.

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "engine/common/Exception.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/view/DrawView.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace drawsurfacesdisplay {

// Presence alone counts: the child test only checks that the variable is set, so the "1" the
// parent passes carries no meaning.
const char drawSurfacesScenario[] = "VELMOR_DRAW_SURFACES_SCENARIO";

// The edges are inclusive: left 4 and right 43 read back from GL as a width of 43 - 4 + 1 = 40.
// Values are narrowed to 16 bits, so they must fit in an int16_t.
kaScreenRect DsRect(int left, int bottom, int right, int top) {
	kaScreenRect r{};
	r.left = static_cast<int16_t>(left);
	r.bottom = static_cast<int16_t>(bottom);
	r.right = static_cast<int16_t>(right);
	r.top = static_cast<int16_t>(top);
	return r;
}

// n must be at least the number of values GL writes for this query, or the write runs past the
// vector. Entries start at -1, so a query that GL rejects does not pass for a zero.
std::vector<int> DsInts(GLenum which, int n) {
	std::vector<int> v(static_cast<size_t>(n), -1);
	glGetIntegerv(which, v.data());
	return v;
}

std::vector<float> DsFloats(GLenum which, int n) {
	std::vector<float> v(static_cast<size_t>(n), -1.0f);
	glGetFloatv(which, v.data());
	return v;
}

// A 3D view over part of the 64x48 window with a projection of its own.
struct dsView_t {
	viewDef_s view{};
	// The view points at this member, so a copied dsView_t would still refer to the original's
	// entity. Keep each instance where it was built.
	viewEntity_s world{};
	dsView_t() {
		// All sixteen entries differ (1.0, 1.625, 2.25 and 2.875 on the diagonal, i/16 elsewhere),
		// so a transposed or shifted matrix cannot match. Each is an exact binary fraction, which
		// lets the read-back be compared for equality.
		for (int i = 0; i < 16; i++) {
			view.projectionMat[i] = (i % 5 == 0) ? 1.0f + 0.125f * i : 0.0625f * i;
		}
		view.viewportRect = DsRect(4, 5, 43, 34);
		// The clip rectangle is relative to the viewport's corner, not to the window.
		view.clipRect = DsRect(1, 2, 20, 15);
		// A non-null entity list marks the view as 3D; the 2D case below sets it to null.
		view.entities = &world;
	}
};

void TheViewSetUpReadsBackForBothTargets() {
	dsView_t v;
	backEnd.viewDef = &v.view;
	// The two offsets differ, so swapping x and y would show in the read-back.
	tr.viewportOffset[0] = 3;
	tr.viewportOffset[1] = 2;

	// Stencil 5 everywhere, tracked culling front while GL culls back, depth test off.
	RB_SetDefaultGLState();
	// glClear obeys both the scissor box and the stencil mask, so both are opened first; otherwise
	// part of the window would not hold 5 and the outside count would fall short.
	glDisable(GL_SCISSOR_TEST);
	glStencilMask(0xff);
	glClearStencil(5);
	glClear(GL_STENCIL_BUFFER_BIT);
	glEnable(GL_SCISSOR_TEST);
	// Set behind the tracker's back: a set-up that trusted the tracked CULL_FRONT would skip the
	// GL call and leave GL_BACK in place.
	glCullFace(GL_BACK);
	backEnd.faceCulling = CULL_FRONT;
	glDisable(GL_DEPTH_TEST);
	// Starting in projection mode makes the GL_MODELVIEW check below prove that the set-up
	// switched it.
	glMatrixMode(GL_PROJECTION);
	RB_BeginDrawingView();
	EXPECT_EQ(DsInts(GL_VIEWPORT, 4), (std::vector<int>{3 + 4, 2 + 5, 40, 30}));
	// Offset, viewport corner and clip corner add up: x = 3 + 4 + 1 = 8 and y = 2 + 5 + 2 = 9. The
	// size is 20 - 1 + 1 = 20 by 15 - 2 + 1 = 14.
	EXPECT_EQ(DsInts(GL_SCISSOR_BOX, 4), (std::vector<int>{3 + 4 + 1, 2 + 5 + 2, 20, 14}));
	EXPECT_EQ(DsFloats(GL_PROJECTION_MATRIX, 16), std::vector<float>(v.view.projectionMat, v.view.projectionMat + 16));
	EXPECT_EQ(DsInts(GL_MATRIX_MODE, 1)[0], GL_MODELVIEW);
	EXPECT_EQ(DsInts(GL_STENCIL_CLEAR_VALUE, 1)[0], 128);
	EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
	EXPECT_EQ(DsInts(GL_DEPTH_FUNC, 1)[0], GL_ALWAYS);
	EXPECT_EQ(DsInts(GL_CULL_FACE_MODE, 1)[0], GL_FRONT);
	// The clear reaches the scissor box and nothing outside it.
	std::vector<uint8_t> stencil(64 * 48, 0);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, 64, 48, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil.data());
	int inside = 0, outside = 0;
	for (int y = 0; y < 48; y++) {
		for (int x = 0; x < 64; x++) {
			// The same box in half-open form, x 8 to 27 and y 9 to 22. glReadPixels returns the
			// bottom row first, so y needs no flip. Only pixels holding the expected value are
			// counted, so one wrong pixel on either side lowers its total.
			const bool in = x >= 8 && x < 28 && y >= 9 && y < 23;
			(in ? inside : outside) += stencil[static_cast<size_t>(y) * 64 + x] == (in ? 128 : 5);
		}
	}
	EXPECT_EQ(inside, 20 * 14);
	EXPECT_EQ(outside, 64 * 48 - 20 * 14);

	// A mirrored view culls the other face; a 2D view turns the depth and stencil tests off.
	v.view.mirrored = true;
	RB_BeginDrawingView();
	EXPECT_EQ(DsInts(GL_CULL_FACE_MODE, 1)[0], GL_BACK);
	v.view.mirrored = false;
	v.view.entities = nullptr;
	// Switched on by hand so that finding it off afterwards is the set-up's doing.
	glEnable(GL_STENCIL_TEST);
	RB_BeginDrawingView();
	EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
	EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
	EXPECT_EQ(DsInts(GL_CULL_FACE_MODE, 1)[0], GL_FRONT);

	// Into a render texture the render system's offset does not apply.
	kaImage color("ds_target_color");
	kaImageOpts opts;
	opts.textureType = TT_2D;
	opts.format = FMT_RGBA8;
	opts.width = 64;
	opts.height = 64;
	opts.numLevels = 1;
	color.AllocImage(opts, TF_NEAREST, TR_CLAMP);
	kaRenderTexture target(&color, nullptr);
	ASSERT_TRUE(target.MakeCurrent());
	// Binding the target and recording it here are separate steps: the first directs GL's output,
	// the second is what the back end's own state shows.
	backEnd.currentRenderTargets[0] = &target;
	RB_BeginDrawingView();
	EXPECT_EQ(DsInts(GL_VIEWPORT, 4), (std::vector<int>{4, 5, 40, 30}));
	EXPECT_EQ(DsInts(GL_SCISSOR_BOX, 4), (std::vector<int>{5, 7, 20, 14}));
	// The target and its image are locals, so the global pointer is cleared and the window bound
	// again before they go away. The offset and view pointer are reset for the steps that follow
	// on the same globals.
	backEnd.currentRenderTargets[0] = nullptr;
	kaRenderTexture::BindNull();
	color.PurgeImage();
	tr.viewportOffset[0] = tr.viewportOffset[1] = 0;
	backEnd.viewDef = nullptr;
	// GL keeps an error until it is read, so this one check covers every call since the last read.
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// What GL held while each surface drew.
struct dsSeen_t {
	std::vector<float> depthRange;
	std::vector<float> projection;
};
// At namespace scope because the callback that fills it captures nothing and so cannot reach a
// local.
std::vector<dsSeen_t> dsSeen;

void TheDepthHacksAreWhatGLHoldsWhileASurfaceDraws() {
	dsView_t v;
	backEnd.viewDef = &v.view;
	RB_BeginDrawingView();
	cvarSystem->SetCVarFloat("cl_gunfov", 60.0f);
	viewEntity_s both{}, weapon{};
	// With both hacks set, the model's is expected to win: the full 0 to 1 depth range and the
	// matrix for 0.5, not the weapon's halved range.
	both.depthHackInView = true;
	both.modelDepthHack = 0.5f;
	weapon.depthHackInView = true;
	drawSurf_s surfs[3] = {};
	surfs[0].entity = &both;
	surfs[1].entity = &weapon;
	// The plain entity comes last, so it shows that the weapon's range and projection were undone
	// between surfaces.
	surfs[2].entity = &v.world;
	drawSurf_s *list[3] = {&surfs[0], &surfs[1], &surfs[2]};
	dsSeen.clear();
	RB_RenderDrawSurfListWithFunction(list, 3, [](const drawSurf_s *) {
		dsSeen.push_back({DsFloats(GL_DEPTH_RANGE, 2), DsFloats(GL_PROJECTION_MATRIX, 16)});
	});
	float model[16], gun[16];
	// The expected matrices are computed while cl_gunfov is still 60, the value the surfaces were
	// drawn with; it is set back to 0 only after the checks.
	R_GetDepthHackProjectionMatrix(&v.view, false, 0.5f, model);
	R_GetDepthHackProjectionMatrix(&v.view, true, 0.0f, gun);
	const std::vector<float> projection(v.view.projectionMat, v.view.projectionMat + 16);
	ASSERT_EQ(dsSeen.size(), 3u);
	EXPECT_EQ(dsSeen[0].depthRange, (std::vector<float>{0.0f, 1.0f}));
	EXPECT_EQ(dsSeen[0].projection, std::vector<float>(model, model + 16));
	EXPECT_EQ(dsSeen[1].depthRange, (std::vector<float>{0.0f, 0.5f}));
	EXPECT_EQ(dsSeen[1].projection, std::vector<float>(gun, gun + 16));
	EXPECT_NE(dsSeen[1].projection[0], projection[0]); // the gun's own field of view
	EXPECT_EQ(dsSeen[2].depthRange, (std::vector<float>{0.0f, 1.0f}));
	EXPECT_EQ(dsSeen[2].projection, projection);
	EXPECT_EQ(DsFloats(GL_PROJECTION_MATRIX, 16), projection);
	EXPECT_EQ(DsFloats(GL_DEPTH_RANGE, 2), (std::vector<float>{0.0f, 1.0f}));
	EXPECT_EQ(DsInts(GL_FRONT_FACE, 1)[0], GL_CCW);
	cvarSystem->SetCVarFloat("cl_gunfov", 0.0f);
	backEnd.viewDef = nullptr;
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Starts true so that a draw function that was never called fails the check.
bool dsContextWasCurrent = true;

void AViewWithoutAContextComesBackWithItsContextAndTheDefaultState() {
	dsView_t v;
	drawSurf_s surface{};
	const drawSurf_s *surfaces[1] = {&surface};
	v.view.surfaces = surfaces;
	v.view.surfaceCount = 1;
	drawViewCommand_t cmd{};
	cmd.commandId = BECMD_DRAW_VIEW;
	cmd.viewDef = &v.view;
	// Replaces the global draw hook, so the zeroed surface is never really drawn. RB_STD_DrawView
	// has to be put back at the end.
	rb_drawViewFunction = [] { dsContextWasCurrent = SDL_GL_GetCurrentContext() != nullptr; };
	cvarSystem->SetCVarBool("r_skipRenderContext", true);
	void *context = SDL_GL_GetCurrentContext();
	ASSERT_NE(context, nullptr);
	// Depth function and blending are moved off their defaults, so the checks after the view can
	// tell that the default state was set again.
	glDepthFunc(GL_EQUAL);
	glDisable(GL_BLEND);
	RB_DrawView(&cmd);
	EXPECT_FALSE(dsContextWasCurrent);
	EXPECT_EQ(SDL_GL_GetCurrentContext(), context);
	EXPECT_EQ(DsInts(GL_DEPTH_FUNC, 1)[0], GL_ALWAYS);
	EXPECT_TRUE(glIsEnabled(GL_BLEND));
	// An error inside the view leaves the context current for the next frame.
	rb_drawViewFunction = [] { common->Error("GL_TexEnv: invalid env '0' passed\n"); };
	EXPECT_THROW(RB_DrawView(&cmd), kaException);
	EXPECT_EQ(SDL_GL_GetCurrentContext(), context);
	cvarSystem->SetCVarBool("r_skipRenderContext", false);
	rb_drawViewFunction = RB_STD_DrawView;
	backEnd.viewDef = nullptr;
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The lit pixels of the window after one draw of the surface over black.
std::vector<uint8_t> DsDrawnPixels(void (*draw)(srfTriangles_s *), srfTriangles_s *tri) {
	// The views before this leave a scissor box behind, which would cut both the clear and the
	// draw.
	glDisable(GL_SCISSOR_TEST);
	glClearColor(0, 0, 0, 1);
	glClear(GL_COLOR_BUFFER_BIT);
	draw(tri);
	std::vector<uint8_t> pixels(64 * 48 * 4);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, 64, 48, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	std::vector<uint8_t> lit(64 * 48);
	for (size_t i = 0; i < lit.size(); i++) {
		// Only the red byte decides, giving 1 or 0 per pixel, so the sum of the entries is the
		// number of lit pixels.
		lit[i] = pixels[4 * i] > 128;
	}
	return lit;
}

void TheArrayAndImmediateDrawsOfASurfaceCoverTheSamePixels() {
	RB_SetDefaultGLState();
	// Depth always and two-sided culling keep depth or winding from dropping a triangle. With
	// identity matrices the corners are already clip coordinates: x = -0.8 lands at (-0.8 + 1) *
	// 32 = 6.4 pixels.
	GL_State(GLS_DEPTH_ALWAYS);
	GL_Cull(CULL_TWO_SIDED);
	glViewport(0, 0, 64, 48);
	glMatrixMode(GL_PROJECTION);
	glLoadIdentity();
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
	kaDrawVert verts[4] = {};
	const float corners[4][2] = {{-0.8f, -0.6f}, {0.7f, -0.9f}, {0.5f, 0.8f}, {-0.3f, 0.4f}};
	for (int i = 0; i < 4; i++) {
		verts[i].xyz = kaVec3(corners[i][0], corners[i][1], 0.0f);
	}
	glIndex_t indexes[6] = {0, 1, 2, 0, 2, 3};
	vertCache_s ambient{};
	// The cache entry and tri.verts name the same array, so both draws get the same positions
	// whichever one they read.
	ambient.clientMemory = reinterpret_cast<uint8_t *>(verts);
	srfTriangles_s tri{};
	tri.numVerts = 4;
	tri.verts = verts;
	tri.numIndexes = 6;
	tri.indexes = indexes;
	tri.vertexCacheEntry = &ambient;
	const std::vector<uint8_t> arrays = DsDrawnPixels([](srfTriangles_s *t) { RB_RenderTriangleSurface(t); }, &tri);
	const std::vector<uint8_t> immediate = DsDrawnPixels([](srfTriangles_s *t) { RB_DrawElementsImmediate(t); }, &tri);
	int lit = 0;
	for (uint8_t p : arrays) {
		lit += p;
	}
	// Keeps two equally black images from passing as equal. The quad covers about 39% of the
	// window, some 1190 of 3072 pixels, well over the 768 asked for.
	EXPECT_GT(lit, 64 * 48 / 4);
	EXPECT_EQ(arrays, immediate);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The four steps share one context and the global back-end state, so each has to put back what it
// changed. A failed ASSERT inside a step ends only that step, and the next still runs.
void DrawSurfacesScenario() {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	ASSERT_EQ(glConfig.stencilBits, 8);
	// Drains errors left by the bring-up so they are not blamed on the first step. The bound stops
	// the loop if glGetError keeps reporting one.
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
	TheViewSetUpReadsBackForBothTargets();
	TheDepthHacksAreWhatGLHoldsWhileASurfaceDraws();
	AViewWithoutAContextComesBackWithItsContextAndTheDefaultState();
	TheArrayAndImmediateDrawsOfASurfaceCoverTheSamePixels();
	// Images are released while the GL context still exists; the device goes next and SDL last.
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace drawsurfacesdisplay

TEST(DrawSurfacesDisplayChild, Run) {
	// A skipped child does not count as passed, and RunChildTest demands one passed test, so a
	// mismatch in the variable fails the parent instead of going unnoticed.
	if (std::getenv(drawsurfacesdisplay::drawSurfacesScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the surface drawing test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	drawsurfacesdisplay::DrawSurfacesScenario();
}

TEST(DeviceBringUp, TheViewSetUpAndTheWalkersHoldOnTheRealContext) {
	// The filter must match the child test's suite and name exactly, since it is a plain string
	// the compiler cannot check.
	displaytest::RunChildTest(drawsurfacesdisplay::drawSurfacesScenario, "1", "DrawSurfacesDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
